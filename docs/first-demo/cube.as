// An orange box, lit by one white light shining into the screen. The camera scene of main.demo
// moves the view around it.
mesh box;

void init()
{
    box = createMeshFromFile("cube.x");
}

void render(float t)
{
    clearZBuffer();
    light sun;
    sun.type = 3; // directional
    sun.diffuse = color(1, 1, 1, 1);
    sun.direction = vector3(0, 0, 1);
    sun.bind(0);
    setGlobalAmbient(color(0, 0, 0, 1));

    material orange;
    orange.diffuse = color(1, 0.5f, 0, 1);
    orange.setCurrent(1);
    // Stage 0 shows the lit colour: SELECTARG1 (2) of DIFFUSE (0), into CURRENT (1).
    textureOp_customColorStage(0, 2, 0, 0, 1);
    drawOp_enableZ(1);
    drawOp_enableZwrite(1);
    drawOp_CCWCull();

    matrix4 world;
    world.identity();
    setWorldMatrix(world);
    box.draw();
}
