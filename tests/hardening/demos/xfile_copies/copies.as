// copies.x: 1 MiB of comment that compresses to a few hundred bytes, then frames that each
// refer twice to the one before, 40 levels (2^40 copies of one triangle). The load fails, the
// mesh stays empty and the scene goes on.
mesh m;

void init() {
    m = createMeshFromFile("copies.x");
    logPrint('went on ');
}

void render(float t) {}
