// The breakdown: a ring over a plate, lit by precomputed radiance transfer from the "sculpt"
// light scheme whose light circles slowly (the ring's shadow sweeps the plate), and the
// extruded word TAVIK turning above it. From the breakdown build (53.76 s) the word flashes on
// the kicks.
import extern float kick;
prt sculpture;
effect prtEffect;
effect lit;
mesh word;
vector3 wordMin, wordMax;

void init()
{
    sculpture = createSharedPRTWithLighting("sculpture", "sculpt");
    prtEffect = createEffectFromFile("prt.fx");
    lit = createEffectFromFile("lit.fx");
    word = createText("TAVIK", "DejaVu Sans", 0.35f);
    // The word's extent, to turn it about its centre.
    vectorN v;
    word.lockVertex();
    word.getVertexData(v);
    word.releaseVertex(0);
    wordMin = vector3(1e9f, 1e9f, 1e9f);
    wordMax = vector3(-1e9f, -1e9f, -1e9f);
    for (int i = 0; i + 2 < v.size(); i += 3) {
        wordMin = vector3(min(wordMin.x, v.get(i)), min(wordMin.y, v.get(i + 1)), min(wordMin.z, v.get(i + 2)));
        wordMax = vector3(max(wordMax.x, v.get(i)), max(wordMax.y, v.get(i + 1)), max(wordMax.z, v.get(i + 2)));
    }
}

void render(float t)
{
    float local = t - getSceneStart();
    clearZBuffer();
    // The light circles and stays high; the direction points towards it.
    float a = local * 0.45f;
    setLightSchemePos("sculpt", 0, vector3(0.8f * sin(a), 1, 0.8f * cos(a)));
    matrix4 identity; identity.identity();
    setWorldMatrix(identity);
    blendOp_null();
    drawOp_noCull();
    sculpture.renderEffect(prtEffect);

    // TAVIK: centred, turning gently, bobbing above the ring.
    vector3 centre = (wordMin + wordMax) * 0.5f;
    matrix4 toCentre; toCentre.translation(vector3(0, 0, 0) - centre);
    matrix4 s; s.scaling(vector3(1.1f, 1.1f, 1.1f));
    matrix4 r; r.rotateAxis(vector3(0, 1, 0), 0.5f * sin(local * 0.35f));
    matrix4 m; m.translation(vector3(0, 3.4f + 0.15f * sin(local * 0.9f), 0));
    setWorldMatrix(toCentre * s * r * m);
    float flash = local > 7.68f ? kick : 0.0f;
    lit.setParamFloat("flash", flash);
    lit.setParamColor("tint", color(1, 0.55f + 0.2f * flash, 0.25f + 0.3f * flash, 1));
    uint passes = 0;
    lit.begin(passes, 0);
    for (uint p = 0; p < passes; p++) {
        lit.beginPass(p);
        word.draw();
        lit.endPass();
    }
    lit.end();
}
