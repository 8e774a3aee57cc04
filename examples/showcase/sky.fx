// The backdrop: two layers of a tiling noise texture drift across each other and are mapped
// through three colours, with slow bands of light; drawn on the clip-space overlay quad.
texture noiseTexture;
sampler noiseSampler = sampler_state {
    Texture = <noiseTexture>;
    MinFilter = LINEAR; MagFilter = LINEAR; MipFilter = LINEAR;
    AddressU = WRAP; AddressV = WRAP;
};

float time = 0;
float level = 0;
float brightness = 1;
float3 deep = {0.02, 0.02, 0.08};
float3 mid = {0.25, 0.08, 0.4};
float3 high = {0.2, 0.8, 0.9};

struct SkyOut {
    float4 position : POSITION;
    float2 uv : TEXCOORD0;
};

SkyOut skyVS(float4 position : POSITION, float2 uv : TEXCOORD0)
{
    SkyOut o;
    o.position = float4(position.xy, 0.5, 1);
    o.uv = uv;
    return o;
}

float4 skyPS(float2 uv : TEXCOORD0) : COLOR
{
    float2 p = uv * float2(1.3333, 1);
    float a = tex2D(noiseSampler, p * 0.5 + float2(time * 0.011, time * 0.006)).r;
    float b = tex2D(noiseSampler, p * 1.1 + float2(-time * 0.017, time * 0.009) + a * 0.35).r;
    float bands = 0.5 + 0.5 * sin((uv.y * 2.2 + b * 2.8 + time * 0.07) * 3.1416);
    float3 c = lerp(deep, mid, saturate(b * 1.6 - 0.3));
    c = lerp(c, high, pow(bands, 6) * (0.35 + 0.5 * level) * saturate(a * 1.5));
    float2 d = uv - 0.5;
    c *= 1 - 1.1 * dot(d, d);
    return float4(c * brightness, 1);
}

technique sky
{
    pass p0
    {
        VertexShader = compile vs_2_0 skyVS();
        PixelShader = compile ps_2_0 skyPS();
        ZEnable = FALSE;
        ZWriteEnable = FALSE;
        CullMode = NONE;
        AlphaBlendEnable = FALSE;
    }
}
