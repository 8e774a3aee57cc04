// Recordings written with --bake-dir into the demo's own folder, where the demo shipped a link
// to the folder above it and a link named like a recording.
physicEngine w;

void init()
{
    w = createPhysicEngine(vector3(0, -10, 0), 0);
    physObject a;
    w.addObjectForTexturedCube(vector3(1, 1, 1), vector3(0, 10, 0), a);
    w.bakeWithSceneId(0, 0.1f, 0.05f, "link/escaped");
    w.bakeWithSceneId(0, 0.1f, 0.05f, "trap");
    w.bakeWithSceneId(0, 0.1f, 0.05f, "fresh/deeper/made");
    w.bakeWithSceneId(0, 0.1f, 0.05f, "fresh/deeper/made");
    string text;
    loadStringFromFile("fresh/deeper/made.baked", text);
    logPrint("recorded " + text.length() + "\n");
}

void render(float t) {}
