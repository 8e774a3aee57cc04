// The creature: a skinned serpent swims a wavy circle while two glowing
// trails stream from beside its head and sparks rise from its wake. The sparks are a pure
// function of time (born along the path, drifting up), so any frame can be drawn on its own.
import extern float kick;
import extern float bass;
skinnedMesh serpent;
texture glow, ribbon;
trails wake;
vectorN sparks;

void init()
{
    serpent = createSkinnedMeshFromFile("creature.x");
    glow = createTextureFromFile("tex\\glow.dds");
    ribbon = createTextureFromFile("tex\\ribbon.png");
}

// Where the head is at time u, and the heading angle about y.
vector3 headAt(float u, float &out heading)
{
    float a = u * 0.55f;
    float r = 4.2f + 0.8f * sin(u * 1.1f);
    heading = a + 1.5708f;
    return vector3(r * sin(a), 1.4f + 0.6f * sin(u * 1.7f), r * cos(a));
}

matrix4 placed(float u)
{
    float heading;
    vector3 at = headAt(u, heading);
    matrix4 r; r.rotateAxis(vector3(0, 1, 0), heading);
    matrix4 s; s.scaling(vector3(1.5f, 1.5f, 1.5f));
    matrix4 m; m.translation(at);
    return s * r * m;
}

void render(float t)
{
    float local = t - getSceneStart();
    clearZBuffer();
    // The camera path circles the middle; the eye follows the creature most of the way.
    float heading;
    vector3 head = headAt(local, heading);
    setCameraTarget(vector3(0, 1.2f, 0) * 0.3f + head * 0.7f);
    light key;
    key.type = 3;
    key.diffuse = color(0.9f, 0.95f, 1.0f, 1);
    key.specular = color(1, 1, 1, 1);
    key.direction = vector3(-0.4f, -1, 0.5f);
    key.bind(0);
    light rim;
    rim.type = 3;
    rim.diffuse = color(0.9f * (0.4f + kick), 0.3f, 0.8f * (0.4f + kick), 1);
    rim.direction = vector3(0.5f, 0.3f, -1);
    rim.bind(1);
    setGlobalAmbient(color(0.12f, 0.14f, 0.2f, 1));
    setSpecularEnabled(1);
    blendOp_null();
    drawOp_CCWCull();

    matrix4 body = placed(local);
    setWorldMatrix(body);
    serpent.draw(local);

    // The trails: two points beside the head.
    vector3 left = vector3(-0.35f, 0.05f, -0.2f) * body;
    vector3 right = vector3(0.35f, 0.05f, -0.2f) * body;
    wake.registerTimePosition(0, t, left);
    wake.registerTimePosition(1, t, right);
    matrix4 identity; identity.identity();
    setWorldMatrix(identity);
    pushRenderState();
    pushTextureStageState(0);
    drawOp_enableZwrite(0);
    drawOp_noCull();
    // modulate also sets alpha blending, so the additive preset comes after it.
    textureOp_modulate(1, 0.7f + 0.3f * kick);
    blendOp_additiveBlending();
    ribbon.setCurrent(0);
    wake.draw(0.16f + 0.08f * kick, t, 48, 2.4f);
    glow.setCurrent(0);

    // 90 sparks, each living 2.4 s from a point of the path behind the head.
    sparks = vectorN();
    for (int i = 0; i < 90; i++) {
        float age = fract(local / 2.4f + i / 90.0f) * 2.4f;
        float born = local - age;
        float heading;
        vector3 p = headAt(born, heading);
        float h = fract(sin(i * 12.9898f) * 43758.547f) - 0.5f;
        float g = fract(sin(i * 78.233f) * 12345.679f) - 0.5f;
        sparks.push_back(p.x + h * 0.8f * (1 + age));
        sparks.push_back(p.y + 0.5f * age + g * 0.3f);
        sparks.push_back(p.z + g * 0.8f * (1 + age));
    }
    textureOp_modulate(1, 0.55f + 0.45f * kick);
    blendOp_additiveBlending();
    drawBillboards(sparks, 0.12f + 0.1f * bass, 0);
    glow.removeCurrent(0);
    popTextureStageState(0);
    popRenderState();
}
