// A radiance-transfer instance of a slightly different mesh every frame, each under a new name:
// the cache stores one run's quota and the instances kept by name stay bounded.
prt settings;
mesh pot;
mesh none;
int frame = 0;

void init() {
    settings = createSharedPRT('flood');
    pot = createTeapot();
}

void render(float t) {
    pot.radialDeform(0.05 * frame, 2, 0.01 * (frame + 1), 1, 1);
    prt made;
    settings.newInstanceForMesh('pot' + frame, '', 'sun', pot, none, made);
    frame++;
    logPrint('tick ');
}
