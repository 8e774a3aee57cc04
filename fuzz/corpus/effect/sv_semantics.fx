struct VSOut { float4 position : SV_Position; float4 colour : COLOR0; float2 uv : TEXCOORD0; };
VSOut vs(float4 p : POSITION, float2 uv : TEXCOORD0) {
    VSOut o;
    o.position = p;
    o.colour = float4(uv, 0, 1);
    o.uv = uv;
    return o;
}
float4 plainVs(float4 p : POSITION) : sv_position { return p; }
float4 ps(VSOut i, out float depth : SV_Depth, out float4 second : SV_Target1) : SV_TARGET0 {
    depth = 0.5;
    second = i.colour;
    return i.colour;
}
technique sv { pass p { VertexShader = compile vs_2_0 vs(); PixelShader = compile ps_2_0 ps(); } }
technique plain { pass p { VertexShader = compile vs_3_0 plainVs(); PixelShader = compile ps_3_0 ps(); } }
