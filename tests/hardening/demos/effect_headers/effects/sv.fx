struct VSOut { float4 position : SV_Position; float4 colour : COLOR0; };
VSOut vs(float4 p : POSITION) { VSOut o; o.position = p; o.colour = 1; return o; }
float4 ps(VSOut i) : SV_Target { return i.colour; }
technique t { pass p { VertexShader = compile vs_2_0 vs(); PixelShader = compile ps_2_0 ps(); } }
