// Per-pixel lighting for plain meshes: a key light, a fill from below and a rim that lights
// the silhouette, with a tint and a flash the scriplet sets.
float4x4 WorldViewProjection;
float4x4 world;
float4x4 ViewInverse;
float4 tint = {1, 0.6, 0.25, 1};
float3 keyDirection = {0.3, -0.8, 0.5};
float3 keyColour = {1, 0.95, 0.9};
float3 fillColour = {0.15, 0.1, 0.3};
float3 rimColour = {0.4, 0.8, 1};
float flash = 0;

struct LitOut {
    float4 position : POSITION;
    float3 normal : TEXCOORD0;
    float3 place : TEXCOORD1;
};

LitOut litVS(float4 position : POSITION, float3 normal : NORMAL)
{
    LitOut o;
    o.position = mul(position, WorldViewProjection);
    o.normal = mul(normal, (float3x3)world);
    o.place = mul(position, world).xyz;
    return o;
}

float4 litPS(float3 normal : TEXCOORD0, float3 place : TEXCOORD1) : COLOR
{
    float3 n = normalize(normal);
    float3 toEye = normalize(ViewInverse[3].xyz - place);
    float3 l = -normalize(keyDirection);
    float diffuse = saturate(dot(n, l));
    float specular = pow(saturate(dot(n, normalize(l + toEye))), 48);
    float fill = saturate(-n.y) * 0.5 + 0.5;
    float rim = pow(1 - saturate(dot(n, toEye)), 3);
    float3 c = tint.rgb * (keyColour * diffuse + fillColour * fill) + keyColour * specular * 0.8 +
               rimColour * rim * (0.6 + flash);
    return float4(c * (1 + 0.6 * flash), 1);
}

technique lit
{
    pass p0
    {
        VertexShader = compile vs_2_0 litVS();
        PixelShader = compile ps_2_0 litPS();
        ZEnable = TRUE;
        ZWriteEnable = TRUE;
        CullMode = NONE;
        AlphaBlendEnable = FALSE;
    }
}
