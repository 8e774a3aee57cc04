// Two thousand million mesh handles.
void render(float t) {
    arrayMesh a(2000000000);
    logPrint('not reached ');
}
