texture t;
sampler s : register(s2) = sampler_state { Texture = (t); AddressU = WRAP; BorderColor = {1, 0, 0, 1}; };
float4 ambient = float4(0.1, 0.1, 0.1, 1);
float4x4 w : WORLD;
VertexShader shared_vs = NULL;
technique ff <string group = "fixed";> {
  pass a <int order = 1;> {
    Lighting = TRUE; LightEnable[0] = TRUE; LightType[0] = DIRECTIONAL;
    LightDiffuse[0] = {1, 1, 1, 1}; LightDirection[0] = <ambient>;
    MaterialDiffuse = (ambient); MaterialPower = 8;
    WorldTransform[0] = <w>;
    ZEnable = TRUE; ZFunc = LESSEQUAL; CullMode = CCW; AlphaRef = 0x80 | 1;
    ColorWriteEnable = RED | GREEN | BLUE;
    Sampler[0] = (s); MinFilter[0] = LINEAR; Texture[1] = NULL;
    VertexShader = (shared_vs);
  }
}
