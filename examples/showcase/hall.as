// The hall: two rows of fluted, normal-mapped pillars on a tiled floor, the camera flying down
// the middle along the "hallCamera" path. Three coloured lights weave ahead of the camera and
// flare on every kick; their glows are drawn as sprites.
import extern float kick;
import extern float bass;
mesh pillar, hallFloor;
effect bumped;
texture stone, stoneNormals, tiles, tileNormals, glow;
vectorN lightPlaces(9);
vectorN lights(12), colours(12);

void init()
{
    // Tangents are made on the first load of each file.
    pillar = createMeshFromFile_withTangents("pillar.x");
    hallFloor = createMeshFromFile_withTangents("hall_floor.x");
    bumped = createEffectFromFile("hall.fx");
    stone = createTextureFromFile("tex\\stone.jpg");
    stoneNormals = createTextureFromFile("tex\\stone_n.png");
    tiles = createTextureFromFile("tex\\floor.jpg");
    tileNormals = createTextureFromFile("tex\\floor_n.png");
    glow = createTextureFromFile("tex\\glow.dds");
}

// end() unbinds the effect's textures, so every draw sets its own.
void drawWith(mesh &in m, texture &in albedo, texture &in normals)
{
    bumped.setParamTexture("albedoTexture", albedo);
    bumped.setParamTexture("normalTexture", normals);
    uint passes = 0;
    bumped.begin(passes, 0);
    for (uint p = 0; p < passes; p++) {
        bumped.beginPass(p);
        m.draw();
        bumped.endPass();
    }
    bumped.end();
}

void render(float t)
{
    float local = t - getSceneStart();
    vector3 eye = getCameraPos();
    // Lights: magenta, cyan, amber, ahead of the camera and weaving between the rows.
    // The build (first 7.68 s) breathes with the bass; from the crash on the kicks flare.
    float flare = local < 7.68f ? 0.4f * bass : kick;
    for (int i = 0; i < 3; i++) {
        float z = eye.z + 3.5f + 4.5f * i + 1.5f * sin(local * 0.9f + i);
        float x = 2.0f * (i - 1) + 0.8f * sin(local * 1.3f + i * 2.1f);
        float y = 2.2f + 1.2f * sin(local * 0.8f + i * 1.7f);
        float power = 1.3f + 1.2f * flare;
        lights.set4(i, x, y, z, 11.0f + 3.0f * flare);
        vector3 c = i == 0 ? vector3(1.0f, 0.25f, 0.9f) : (i == 1 ? vector3(0.2f, 0.8f, 1.0f) : vector3(1.0f, 0.6f, 0.2f));
        colours.set4(i, c.x * power, c.y * power, c.z * power, 1);
        lightPlaces.set3(i, x, y, z);
    }
    bumped.setParamVector4Array("lightPosition", lights);
    bumped.setParamVector4Array("lightColour", colours);
    bumped.setParamFloat("bumpiness", 1.0f);

    matrix4 m;
    for (int row = 0; row < 9; row++) {
        for (int side = -1; side <= 1; side += 2) {
            m.translation(vector3(3.2f * side, 0, -4 + 6 * row));
            setWorldMatrix(m);
            drawWith(pillar, stone, stoneNormals);
        }
    }
    m.identity();
    setWorldMatrix(m);
    drawWith(hallFloor, tiles, tileNormals);

    // The lights' own glow, brighter on the kick.
    pushRenderState();
    pushTextureStageState(0);
    drawOp_enableZwrite(0);
    textureOp_modulate(1, 0.6f + 0.4f * flare);
    blendOp_additiveBlending();
    glow.setCurrent(0);
    drawBillboards(lightPlaces, 0.5f + 0.4f * flare, 0);
    glow.removeCurrent(0);
    popTextureStageState(0);
    popRenderState();
}
