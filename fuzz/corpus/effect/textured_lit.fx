
#define LIGHT_SCALE 1.0
float4x4 WorldViewProjection : WORLDVIEWPROJECTION;
float4 tint <string UIName = "Tint"; float UIMin = 0;> = {1, 1, 1, 1};
float3 lightDir = {0, 0, 1};
texture diffuseMap;
sampler2D diffuseSampler = sampler_state {
    Texture = <diffuseMap>;
    MinFilter = POINT; MagFilter = POINT; AddressU = CLAMP; AddressV = CLAMP;
};
struct VSOut { float4 pos : POSITION; float2 uv : TEXCOORD0; float4 light : COLOR0; };
VSOut vs(float4 pos : POSITION, float3 n : NORMAL, float2 uv : TEXCOORD0) {
    VSOut o;
    o.pos = mul(pos, WorldViewProjection);
    o.uv = uv;
    o.light = saturate(dot(n, -lightDir)) * LIGHT_SCALE;
    return o;
}
float4 ps(float2 uv : TEXCOORD0, float4 light : COLOR0) : COLOR {
    return tex2D(diffuseSampler, uv) * tint * light;
}
technique lit {
    pass p0 {
        CullMode = NONE;
        AlphaBlendEnable = FALSE;
        VertexShader = compile vs_2_0 vs();
        PixelShader = compile ps_2_0 ps();
    }
}
technique fixedOnly {
    pass p0 {
        VertexShader = NULL; PixelShader = NULL;
        AlphaBlendEnable = TRUE;
        SrcBlend = SRCALPHA; DestBlend = INVSRCALPHA;
        TextureFactor = 0x80FF0000;
        ColorOp[0] = SELECTARG1; ColorArg1[0] = TFACTOR;
        AlphaOp[0] = SELECTARG1; AlphaArg1[0] = TFACTOR;
        Texture[0] = <diffuseMap>;
    }
}
