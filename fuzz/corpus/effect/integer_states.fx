dword exact <int whole = 0xFFFFFFFF; dword high = 0x80000001; int least = -2147483648;> = 0xFFFF00FF;
int negative = -2;
sampler s = sampler_state { BorderColor = 0XABCDEF01; };
technique t <uint mask = 4294967295;> {
  pass p {
    TextureFactor = 0xFFFF00FF; StencilMask = 0x80000000; StencilWriteMask = 0x00ff00ff;
    StencilRef = -1; MultiSampleMask = -2147483648; BlendFactor = 0XABCDEF01;
    Ambient = 0xabcdef01; Constant[1] = ~0x10 | 0x7FFFFFFF; BorderColor[2] = (exact);
    Sampler[3] = (s); AlphaRef = <negative>;
  }
}
