// Physics: cubes wearing the badge fall onto a flat terrain and come to rest, two of them on
// others; beside them a chain of three cubes hangs from a point and swings. The scene sets its
// own camera so that its pixels follow from the numbers below.
physicEngine world;
mesh ground;
texture badge;
arrayPhysObj cubes(5);
float started = -1;
bool logged = false;

void drop(int i, vector3 at)
{
    physObject c;
    world.addObjectForTexturedCube(vector3(1, 1, 1), at, c);
    cubes.set(i, c);
}

void init()
{
    ground = createMeshFromFile("physics_ground.x");
    badge = createTextureFromFile("tex\\badge.png");
    world = createPhysicEngine(vector3(0, -9.8f, 0), 0);
    world.setMaterial(0.8f, 0.1f);
    world.setCollisionMesh(ground, vector3(0, 0, 0), vector3(1, 1, 1));
    // Two stacks (x = -2: two cubes, x = 0: one) and a single cube at x = 2.
    drop(0, vector3(-2, 1, 0));
    drop(1, vector3(-2, 3, 0));
    drop(2, vector3(0, 2, 0));
    drop(3, vector3(0, 4.5f, 0));
    drop(4, vector3(2, 1.5f, 0));
    // The chain: the top cube hangs from where it is, each next one from the centre of the one
    // above; a push starts the swing.
    physObject a, b, c;
    physJoint j;
    world.addObjectForTexturedCube(vector3(0.6f, 0.6f, 0.6f), vector3(5, 5, 2), a);
    world.addObjectForTexturedCube(vector3(0.6f, 0.6f, 0.6f), vector3(5, 3.8f, 2), b);
    world.addObjectForTexturedCube(vector3(0.6f, 0.6f, 0.6f), vector3(5, 2.6f, 2), c);
    world.createJointWorld(a, j);
    world.createJoint(a, vector3(0, 0, 0), b, vector3(0, 0, 0), j);
    world.createJoint(b, vector3(0, 0, 0), c, vector3(0, 0, 0), j);
    c.applyImpulse(vector3(-2, 0, 0));
}

void render(float t)
{
    clearZBuffer();
    matrix4 view; view.lookAt(vector3(0, 4, -12), vector3(0, 1, 0), vector3(0, 1, 0));
    matrix4 projection; projection.perspective(0.785398f, 1.333333f, 1, 100);
    setViewMatrix(view);
    setProjectionMatrix(projection);
    matrix4 identity; identity.identity();
    setWorldMatrix(identity);

    // One white light from above and behind the camera, no ambient.
    light sun;
    sun.type = 3;
    sun.diffuse = color(1, 1, 1, 1);
    sun.direction = vector3(0, -1, 1);
    sun.bind(0);
    setGlobalAmbient(color(0, 0, 0, 1));
    blendOp_null();
    drawOp_CCWCull();
    textureOp_stdLighting();

    material grey;
    grey.diffuse = color(0.3f, 0.3f, 0.4f, 1);
    grey.setCurrent(1);
    badge.removeCurrent(0);
    ground.draw();

    material white;
    white.diffuse = color(1, 1, 1, 1);
    white.setCurrent(1);
    badge.setCurrent(0);
    world.step(t);
    badge.removeCurrent(0);

    if (started < 0)
        started = t;
    if (!logged && t - started > 4) {
        logged = true;
        for (int i = 0; i < 5; i++) {
            physObject c;
            cubes.get(i, c);
            vector3 p = c.getPosition();
            logPrint("physics rest " + i + " " + p.x + " " + p.y + " " + p.z + "\n");
        }
    }
}
