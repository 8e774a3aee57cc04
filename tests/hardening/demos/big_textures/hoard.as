// Pictures of 2048 x 2048 (21 MB of texels each with their mip levels) against a 40 MB texture
// budget: one fits; the rest are refused while the demo loads and during a frame. Textures a
// script makes and lets go give their memory back: twenty of 5 MB pass one after the other.
texture first, second, third;
int frames = 0;

void report(string name, texture& t) {
    int w = -1, h = -1;
    t.getSize(w, h);
    logPrint(name + ' ' + w + '\n');
}

void init() {
    first = createTextureFromFile('big1.png');
    second = createTextureFromFile('big2.png');
    report('init big1', first);
    report('init big2', second);
}

void render(float t) {
    ++frames;
    if (frames != 1)
        return;
    third = createTextureFromFile('big3.png');
    report('frame big3', third);
    texture large = createTexture(2048, 2048);
    report('frame made', large);
    int made = 0;
    for (int i = 0; i < 20; ++i) {
        texture small = createTexture(1024, 1024);
        int w = -1, h = -1;
        small.getSize(w, h);
        if (w == 1024)
            ++made;
    }
    logPrint('frame small ' + made + ' of 20\n');
}
