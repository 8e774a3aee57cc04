// Never returns: stopped at the time limit, then never run again.
void render(float t) {
    logPrint('spin ');
    while (true) {
    }
}
