// Effects that ship with their headers, one written with system-value semantics, one whose
// header climbs out of the demo folder, and names a script misspells.
effect cube, sv, escape;
void init() {
    cube = createEffectFromFile("effects/CubeMap.fx");
    sv = createEffectFromFile("effects/sv.fx");
    escape = createEffectFromFile("effects/escape.fx");
    logPrint("valid " + cube.isValid() + sv.isValid() + escape.isValid() + "\n");
}
void render(float t) {
    cube.setTechnique("Cube");
    cube.setParamFloat("Tint", 1.0f);
    logPrint("tick ");
}
