// copies.x: 1 MiB of comment that compresses to a few hundred bytes, then frames that each
// refer twice to the one before, 40 levels (2^40 copies of one triangle).
// bomb.x: 50 blocks of a few dozen bytes, each inflating to 64 KiB of spaces.
// Both loads fail, the meshes stay empty and the scene goes on.
mesh copies, bomb;

void init() {
    copies = createMeshFromFile("copies.x");
    bomb = createMeshFromFile("bomb.x");
    logPrint('went on ');
}

void render(float t) {}
