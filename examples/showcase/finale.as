// The finale: glowing cubes rain onto the floor in three waves and stack into low towers; the
// crash of bar 35 bursts them apart and every kick knocks a few of them up again.
import extern float kick;
physicEngine world;
mesh ground;
texture face, tiles;
arrayPhysObj cubes(36);
int count = 0;
int kicks = 0;
float lastSince = 1e9f;
float lastT = -1;

uint hash(uint x)
{
    x = (x ^ 61) ^ (x >> 16);
    x *= 9;
    x = x ^ (x >> 4);
    x *= 0x27d4eb2d;
    return x ^ (x >> 15);
}

void drop(vector3 at)
{
    physObject c;
    world.addObjectForTexturedCube(vector3(0.9f, 0.9f, 0.9f), at, c);
    cubes.set(count, c);
    count++;
}

void init()
{
    ground = createMeshFromFile("ground.x");
    face = createTextureFromFile("tex\\cube.png");
    tiles = createTextureFromFile("tex\\floor.jpg");
    world = createPhysicEngine(vector3(0, -9.8f, 0), 0);
    world.setMaterial(0.7f, 0.15f);
    world.setCollisionMesh(ground, vector3(0, 0, 0), vector3(1, 1, 1));
    // Nine columns of four, each cube a little higher than the one below so they land in turn.
    for (int k = 0; k < 4; k++)
        for (int i = 0; i < 9; i++) {
            float x = -3.0f + 1.5f * (i % 3) + 0.75f * (i / 3);
            float z = -1.5f + 1.5f * (i / 3);
            drop(vector3(x + 0.05f * (k % 2), 3.0f + 2.2f * k + 0.35f * i, z));
        }
}

// Pushes cube i up and away from the middle.
void burst(int i, float strength)
{
    physObject c;
    cubes.get(i, c);
    vector3 p = c.getPosition();
    vector3 away = vector3(p.x, 0, p.z);
    if (away.length() < 0.1f)
        away = vector3(0.3f, 0, 0.2f);
    away.normalize();
    c.applyImpulse(away * (strength * 0.5f) + vector3(0, strength, 0));
    uint h = hash(uint(i * 31 + kicks));
    c.applyTwist(vector3(float(h % 7) - 3.0f, float(h % 5) - 2.0f, float(h % 3) - 1.0f) * (0.2f * strength));
}

void render(float t)
{
    float local = t - getSceneStart();
    clearZBuffer();
    light key;
    key.type = 3;
    key.diffuse = color(1, 0.9f, 0.85f, 1);
    key.direction = vector3(-0.3f, -1, 0.6f);
    key.bind(0);
    light back;
    back.type = 3;
    back.diffuse = color(0.3f + 0.7f * kick, 0.2f, 0.9f, 1);
    back.direction = vector3(0.4f, -0.2f, -1);
    back.bind(1);
    setGlobalAmbient(color(0.25f, 0.22f, 0.3f, 1));
    blendOp_null();
    drawOp_CCWCull();
    textureOp_stdLighting();
    matrix4 identity; identity.identity();
    setWorldMatrix(identity);

    material floorColour;
    floorColour.diffuse = color(0.6f, 0.55f, 0.7f, 1);
    floorColour.setCurrent(1);
    tiles.setCurrent(0);
    ground.draw();

    // A new kick: the player's note sync restarts its "seconds since" count.
    // The crash of bar 35 bursts every cube.
    float crash = getSceneStart() + 3.84f;
    if (lastT >= 0 && lastT < crash && t >= crash) {
        for (int i = 0; i < count; i++)
            burst(i, 5.0f);
    }
    lastT = t;
    float since, note, volume;
    if (musicChannelGetinfo(1, since, note, volume) == 1) {
        if (since < lastSince && local > 0.5f) {
            kicks++;
            for (int j = 0; j < 3; j++)
                burst(int(hash(uint(kicks * 3 + j)) % uint(count)), 3.0f);
        }
        lastSince = since;
    }

    material white;
    white.diffuse = color(1, 1, 1, 1);
    white.emissive = color(0.15f * kick, 0.1f * kick, 0.25f * kick, 1);
    white.setCurrent(1);
    face.setCurrent(0);
    world.step(t);
    face.removeCurrent(0);
}
