// Recursion without end: a stack overflow ends the callback at once.
int deep(int n) { return deep(n + 1) + 1; }
void render(float t) {
    deep(0);
    logPrint('not reached ');
}
