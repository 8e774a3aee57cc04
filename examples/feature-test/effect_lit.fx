// Per-pixel diffuse lighting: the world, view and projection come from the player's automatic
// binding (WorldViewProjection and world); the scriplet sets the light and the colour.
float4x4 WorldViewProjection;
float4x4 world;
float3 lightDirection = {0, 0, 1};
float4 tint = {1, 1, 1, 1};
float ambient = 0.1;

struct Lit {
    float4 position : POSITION;
    float3 normal : TEXCOORD0;
};

Lit litVS(float4 position : POSITION, float3 normal : NORMAL)
{
    Lit o;
    o.position = mul(position, WorldViewProjection);
    o.normal = mul(normal, (float3x3)world);
    return o;
}

float4 litPS(float3 normal : TEXCOORD0) : COLOR
{
    float diffuse = saturate(dot(normalize(normal), -lightDirection));
    return float4(tint.rgb * (ambient + (1 - ambient) * diffuse), 1);
}

technique perPixel
{
    pass lit
    {
        VertexShader = compile vs_2_0 litVS();
        PixelShader = compile ps_2_0 litPS();
        ZEnable = TRUE;
        CullMode = CCW;
    }
}
