technique t { pass p { PixelShader = asm { ps_1_1 tex t0 mov r0, t0 }; } }
