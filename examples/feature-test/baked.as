// A picture breaking into cubes, played back from a recording. A wall of 8 x 8 cubes wears the
// checker picture (each cube takes the part of it that it covers at 24 s, one square); at 25 s an
// invisible block flies into the wall from the camera's left and knocks cubes away to the right,
// with trails behind the ones that move. The same file records the motion when the description sets
// "record" (examples/feature-test-bake), so the shipped breakup.baked is this world's own.
extern float record = 0;

physicEngine world;
texture picture;
vectorN corners;
bool mapped = false;
int logged = 0;
const int columns = 8;
const int rows = 8;
const float start = 24;
const float end = 29.6f;

void init()
{
    picture = createTextureFromFile("tex\\checker.jpg");
    world = createPhysicEngine(vector3(0, 0, 0), 0);
    world.setMaterial(0.5f, 0.2f);
    // Drawn 1 x 1 x 1 a unit apart; they collide a little smaller so that the wall starts
    // without contacts.
    for (int r = 0; r < rows; r++) {
        for (int c = 0; c < columns; c++) {
            physObject cube;
            world.addObjectForTexturedCube(vector3(0.96f, 0.96f, 0.96f),
                                           vector3(c - 3.5f, 3.5f - r, 0), cube);
        }
    }
    physObject hammer;
    world.addObjectForTexturedCube(vector3(1.6f, 1.6f, 1.6f), vector3(-3, -0.6f, -3), hammer);
    hammer.setMass(6);
    hammer.setInvisible(1);
    world.registerBakedImpulse(hammer, start + 1, vector3(60, 4, 60));
    corners = vectorN(16 * (rows * columns + 1));

    if (record > 0)
        world.bakeWithSceneId(start, end, 0.02f, "breakup");
    else
        world.loadBakedPhysicsBySceneId("breakup");
}

// Each cube's corners where they are on screen at the start, stretched so that the wall's front
// face spans the whole picture.
void mapPicture()
{
    int n = rows * columns;
    for (int i = 0; i < n; i++)
        world.getObjectCoords(start, i, corners, 16 * i);
    float left = 1e9, right = -1e9, top = 1e9, bottom = -1e9;
    for (int i = 0; i < n; i++) {
        for (int k = 0; k < 4; k++) { // corners 0..3: the face towards the camera
            float x = corners.get(16 * i + 2 * k), y = corners.get(16 * i + 2 * k + 1);
            left = min(left, x);
            right = max(right, x);
            top = min(top, y);
            bottom = max(bottom, y);
        }
    }
    for (int i = 0; i < 16 * n; i += 2) {
        corners.set(i, (corners.get(i) - left) / (right - left));
        corners.set(i + 1, (corners.get(i + 1) - top) / (bottom - top));
    }
    world.applyAllCubeUVs(corners);
    mapped = true;
}

void logCorners(string what, float at)
{
    logPrint("breakup " + what + " time " + at + "\n");
    vectorN v(16);
    for (int i = 0; i < rows * columns; i++) {
        world.getObjectCoords(at, i, v, 0);
        string text = "breakup " + what + " " + i;
        for (int k = 0; k < 16; k++)
            text += " " + v.get(k);
        logPrint(text + "\n");
    }
}

void render(float t)
{
    startCameraOverride();
    setCameraPos(vector3(0, 0, -11));
    setCameraTarget(vector3(0, 0, 0));
    setCameraUp(vector3(0, 1, 0));
    matrix4 identity; identity.identity();
    setWorldMatrix(identity);
    clearAllBuffers(color(0.02f, 0.02f, 0.05f, 1));
    if (!mapped)
        mapPicture();

    blendOp_null();
    drawOp_CCWCull();
    // The picture as it is, whatever the lights.
    textureOp_null();
    picture.setCurrent(0);
    world.step(t);
    picture.removeCurrent(0);

    // Trails lit by nothing but their own green glow.
    for (int i = 0; i < 8; i++)
        enableLight(i, 0);
    setGlobalAmbient(color(0, 0, 0, 1));
    material glow;
    glow.diffuse = color(0, 0, 0, 1);
    glow.emissive = color(0.1f, 1, 0.2f, 1);
    glow.setCurrent(1);
    textureOp_stdLighting();
    world.renderBakedTrails(0, 0.3f, 8, t, 1.2f);

    // For the end-to-end test: where the cubes are while the picture is whole, and later where
    // they are and where they were 0.6 s before (the fifth of the trail's eight points).
    if (logged == 0 && t >= start + 0.5f) {
        logged = 1;
        logCorners("whole", t);
    }
    if (logged == 1 && t >= start + 2.5f) {
        logged = 2;
        logCorners("apart", t);
        logCorners("trail", t - 0.6f);
    }
    endCameraOverride();
}
