// A string doubled until it would pass any memory.
void render(float t) {
    string s = 'x';
    for (int i = 0; i < 40; ++i)
        s += s;
    logPrint('not reached ');
}
