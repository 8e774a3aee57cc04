// A missing texture is a fatal error, raised while this callback holds values of its own.
void render(float t) {
    vectorN held(1000);
    string text = 'held';
    matrixStack stack;
    texture missing = createTextureFromFile('missing.png');
}
