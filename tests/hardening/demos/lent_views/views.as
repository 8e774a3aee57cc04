// Texels and plane offsets lent to scene functions, abused: writes and reads far past the
// storage, counts that overflow 32 bits, and copies kept after the call to be written later.
vectorN keptTexels, keptOffsets;
texture canvas;
vertexBuffer plane;

void abuse(vectorN v)
{
    int n = v.size();
    for (int i = 0; i < 64; i++) {
        v.set(n + i, 1);
        v.set(-1 - i, 1);
        v.set(2147483647 - i, 1);
    }
    float sum = v.get(n) + v.get(-1) + v.get(2147483647) + v.get(n + 1000000);
    v.set3(715827883, 1, 1, 1);
    v.set4(536870912, 1, 1, 1, 1);
    v.copyN(0, 2147483640, 10);
    v.copyN(2147483640, 0, 10);
    v.copyN(0, 1, n);
    vector3 a;
    v.getVector3(715827883, a);
    logPrint('outside reads ' + (sum + a.x + a.y + a.z) + '\n');
}

void paint(int w, int h, vectorN v)
{
    abuse(v);
    v.set(0, 0.5f);
    keptTexels = v;
}

void bend(int w, int h, vectorN v)
{
    abuse(v);
    keptOffsets = v;
}

void init()
{
    canvas = createTexture(16, 16);
    canvas.fill("views", "paint");
    plane = createMeshPlaneDeformed(8, 8, "views", "bend");
}

void render(float t)
{
    // The storage lent above is gone: the kept copies hold nothing.
    for (int i = 0; i < 4096; i++) {
        keptTexels.set(i, 1);
        keptOffsets.set(i, 1);
    }
    keptTexels.copyN(0, 16, 1024);
    logPrint('kept ' + keptTexels.size() + ' ' + keptOffsets.size() + ' ' + keptTexels.get(0) + '\n');
}
