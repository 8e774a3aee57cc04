// Radiance-transfer effect for demo objects: the vertex shader rebuilds each vertex's exit
// radiance from its 24 compressed weights and the constant block the player writes per draw.
//
// Constant block, one cluster: register 0 holds the mean's red, green and blue light, then six
// registers of red weights' lights, six of green and six of blue (19 registers, 76 floats).

float4x4 g_mWorldViewProjection;
float4 MaterialDiffuseColor = {1, 1, 1, 1};
float4 aPRTConstants[19];

texture AlbedoTexture;
sampler AlbedoSampler = sampler_state {
    Texture = <AlbedoTexture>;
    MinFilter = LINEAR; MagFilter = LINEAR; AddressU = WRAP; AddressV = WRAP;
};

struct PrtOut {
    float4 position : POSITION;
    float2 uv : TEXCOORD0;
    float4 colour : COLOR0;
};

float channel(int first, float4 w0, float4 w1, float4 w2, float4 w3, float4 w4, float4 w5) {
    return dot(w0, aPRTConstants[first]) + dot(w1, aPRTConstants[first + 1]) +
           dot(w2, aPRTConstants[first + 2]) + dot(w3, aPRTConstants[first + 3]) +
           dot(w4, aPRTConstants[first + 4]) + dot(w5, aPRTConstants[first + 5]);
}

PrtOut vsPrt(float4 position : POSITION, float2 uv : TEXCOORD0, float cluster : BLENDWEIGHT0,
             float4 w0 : BLENDWEIGHT1, float4 w1 : BLENDWEIGHT2, float4 w2 : BLENDWEIGHT3,
             float4 w3 : BLENDWEIGHT4, float4 w4 : BLENDWEIGHT5, float4 w5 : BLENDWEIGHT6) {
    PrtOut o;
    o.position = mul(position, g_mWorldViewProjection);
    o.uv = uv;
    int c = (int)cluster;
    float3 light = aPRTConstants[c].rgb;
    light.r += channel(c + 1, w0, w1, w2, w3, w4, w5);
    light.g += channel(c + 7, w0, w1, w2, w3, w4, w5);
    light.b += channel(c + 13, w0, w1, w2, w3, w4, w5);
    o.colour = float4(max(light, 0) * MaterialDiffuseColor.rgb, MaterialDiffuseColor.a);
    return o;
}

float4 psAlbedo(float2 uv : TEXCOORD0, float4 colour : COLOR0) : COLOR {
    return tex2D(AlbedoSampler, uv) * colour;
}

float4 psPlain(float4 colour : COLOR0) : COLOR {
    return colour;
}

technique RenderWithPRTColorLights {
    pass p0 {
        VertexShader = compile vs_2_0 vsPrt();
        PixelShader = compile ps_2_0 psAlbedo();
    }
}

technique RenderWithPRTColorLightsNoAlbedo {
    pass p0 {
        VertexShader = compile vs_2_0 vsPrt();
        PixelShader = compile ps_2_0 psPlain();
    }
}
