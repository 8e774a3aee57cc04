// Eight gigabytes of floats in one request.
void render(float t) {
    vectorN v(2000000000);
    logPrint('not reached ');
}
