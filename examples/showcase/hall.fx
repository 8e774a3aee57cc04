// Normal-mapped stone lit per pixel by three coloured point lights, with specular highlights
// and distance fog. The player binds the transforms and the camera (ViewInverse's last row).
float4x4 WorldViewProjection;
float4x4 world;
float4x4 ViewInverse;

float4 lightPosition[3];   // xyz, range in w
float4 lightColour[3];
float3 ambient = {0.13, 0.12, 0.16};
float3 fogColour = {0.05, 0.02, 0.09};
float fogDensity = 0.035;
float bumpiness = 1;
float shininess = 40;

texture albedoTexture;
texture normalTexture;
sampler albedoSampler = sampler_state {
    Texture = <albedoTexture>;
    MinFilter = LINEAR; MagFilter = LINEAR; MipFilter = LINEAR;
    AddressU = WRAP; AddressV = WRAP;
};
sampler normalSampler = sampler_state {
    Texture = <normalTexture>;
    MinFilter = LINEAR; MagFilter = LINEAR; MipFilter = LINEAR;
    AddressU = WRAP; AddressV = WRAP;
};

struct HallOut {
    float4 position : POSITION;
    float2 uv : TEXCOORD0;
    float3 place : TEXCOORD1;
    float3 normal : TEXCOORD2;
    float3 tangent : TEXCOORD3;
};

HallOut hallVS(float4 position : POSITION, float3 normal : NORMAL, float2 uv : TEXCOORD0,
               float3 tangent : TANGENT)
{
    HallOut o;
    o.position = mul(position, WorldViewProjection);
    o.uv = uv;
    o.place = mul(position, world).xyz;
    o.normal = mul(normal, (float3x3)world);
    o.tangent = mul(tangent, (float3x3)world);
    return o;
}

float4 hallPS(float2 uv : TEXCOORD0, float3 place : TEXCOORD1, float3 normal : TEXCOORD2,
              float3 tangent : TEXCOORD3) : COLOR
{
    float3 n = normalize(normal);
    float3 t = normalize(tangent - n * dot(tangent, n));
    float3 b = cross(n, t);
    float3 bump = tex2D(normalSampler, uv).xyz * 2 - 1;
    bump.xy *= bumpiness;
    float3 surface = normalize(bump.x * t + bump.y * b + bump.z * n);
    float3 albedo = tex2D(albedoSampler, uv).rgb;
    float3 eye = ViewInverse[3].xyz;
    float3 toEye = normalize(eye - place);
    float3 c = albedo * ambient;
    for (int i = 0; i < 3; i++) {
        float3 l = lightPosition[i].xyz - place;
        float d = length(l);
        l /= d;
        float fall = saturate(1 - d / lightPosition[i].w);
        fall *= fall;
        float diffuse = saturate(dot(surface, l));
        float specular = pow(saturate(dot(surface, normalize(l + toEye))), shininess);
        c += lightColour[i].rgb * fall * (albedo * diffuse + 0.6 * specular);
    }
    float fog = exp(-fogDensity * length(eye - place));
    return float4(lerp(fogColour, c, fog), 1);
}

technique bumped
{
    pass p0
    {
        VertexShader = compile vs_2_0 hallVS();
        PixelShader = compile ps_2_0 hallPS();
        ZEnable = TRUE;
        ZWriteEnable = TRUE;
        CullMode = CCW;
        AlphaBlendEnable = FALSE;
    }
}
