// Meshes: a lit box wearing the badge texture, turned so that two faces catch the light
// differently, extruded text, and a tentacle swaying on its skin. The scene sets its own camera
// so that its pixels follow from the numbers below.
mesh box;
mesh words;
bool made = false;
skinnedMesh tentacle;
texture badge;

void init()
{
    box = createMeshFromFile("mesh_box.x");
    tentacle = createSkinnedMeshFromFile("mesh_tentacle.x");
    badge = createTextureFromFile("tex\\badge.png");
}

matrix4 placed(float turn, float size, vector3 at)
{
    matrix4 r; r.rotateAxis(vector3(0, 1, 0), turn);
    matrix4 s; s.scaling(vector3(size, size, size));
    matrix4 m; m.translation(at);
    return r * s * m;
}

void render(float t)
{
    // The text is made on the first frame shown, so that the log of the demo's start (which
    // runs every init) does not gain the line naming the font file.
    if (!made) {
        words = createText("MESH", "DejaVu Sans", 0.25f);
        made = true;
        logPrint("meshes " + box.getNumVertices() + " " + words.getNumVertices() + "\n");
    }
    clearZBuffer();
    matrix4 view; view.lookAt(vector3(0, 0, -10), vector3(0, 0, 0), vector3(0, 1, 0));
    matrix4 projection; projection.perspective(0.785398f, 1.333333f, 1, 100);
    setViewMatrix(view);
    setProjectionMatrix(projection);

    // One white light shining along +z: a face towards the camera is lit fully.
    light sun;
    sun.type = 3;
    sun.diffuse = color(1, 1, 1, 1);
    sun.direction = vector3(0, 0, 1);
    sun.bind(0);
    setGlobalAmbient(color(0, 0, 0, 1));
    blendOp_null();
    drawOp_CCWCull();

    material white;
    white.diffuse = color(1, 1, 1, 1);
    white.setCurrent(1);
    badge.setCurrent(0);
    textureOp_stdLighting();
    matrix4 boxWorld = placed(0.5236f, 1, vector3(-3, 1.2f, 0));
    setWorldMatrix(boxWorld);
    box.draw();

    // Untextured from here on: the stage shows the lit diffuse colour.
    badge.removeCurrent(0);
    textureOp_customColorStage(0, 2, 0, 0, 1);
    material blue;
    blue.diffuse = color(0.2f, 0.6f, 1, 1);
    blue.setCurrent(1);
    matrix4 textWorld = placed(0, 1.2f, vector3(0.6f, 1.6f, 0));
    setWorldMatrix(textWorld);
    words.draw();

    matrix4 tentacleWorld = placed(0, 0.9f, vector3(2.5f, -3.2f, 0));
    setWorldMatrix(tentacleWorld);
    tentacle.draw(t);
}
