
float4x4 WorldViewProjection : WORLDVIEWPROJECTION;
float4x4 world : WORLD;
float3 lightDir = {0.3, -0.5, 0.8};
float4 diffuse = {1, 1, 1, 1};
texture diffuseMap;
sampler2D diffuseSampler = sampler_state { Texture = <diffuseMap>; MinFilter = LINEAR; MagFilter = LINEAR; };
struct VSOut { float4 pos : POSITION; float2 uv : TEXCOORD0; float3 n : TEXCOORD1; };
VSOut litVS(float4 pos : POSITION, float3 n : NORMAL, float2 uv : TEXCOORD0) {
    VSOut o; o.pos = mul(pos, WorldViewProjection); o.uv = uv; o.n = mul(n, (float3x3)world); return o;
}
float4 litPS(float2 uv : TEXCOORD0, float3 n : TEXCOORD1) : COLOR {
    float l = saturate(dot(normalize(n), -lightDir));
    return tex2D(diffuseSampler, uv) * diffuse * (0.2 + 0.8 * l);
}
VSOut flatVS(float4 pos : POSITION, float2 uv : TEXCOORD0) {
    VSOut o; o.pos = mul(pos, WorldViewProjection); o.uv = uv; o.n = float3(0, 0, 1); return o;
}
float4 flatPS(float2 uv : TEXCOORD0) : COLOR { return tex2D(diffuseSampler, uv) * diffuse; }
technique lit { pass p0 { VertexShader = compile vs_2_0 litVS(); PixelShader = compile ps_2_0 litPS(); } }
technique flat { pass p0 { VertexShader = compile vs_2_0 flatVS(); PixelShader = compile ps_2_0 flatPS(); } }
