// Eight worlds of bodies all made at one point: every pair touches.
physicEngine w0, w1, w2, w3, w4, w5, w6, w7;

physicEngine pile() {
    physicEngine world = createPhysicEngine(vector3(0, -9.8, 0), 0);
    for (int i = 0; i < 1000; ++i) {
        physObject c;
        world.addObjectForTexturedCube(vector3(1, 1, 1), vector3(0, 5, 0), c);
    }
    return world;
}

void init() {
    w0 = pile(); w1 = pile(); w2 = pile(); w3 = pile();
    w4 = pile(); w5 = pile(); w6 = pile(); w7 = pile();
}

void render(float t) {
    w0.step(t); w1.step(t); w2.step(t); w3.step(t);
    w4.step(t); w5.step(t); w6.step(t); w7.step(t);
}
