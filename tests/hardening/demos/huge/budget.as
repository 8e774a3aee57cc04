// Each push is small; together they pass the script memory budget. (The loop has an end: the
// script library does not destroy a value declared before an endless loop that an exception
// leaves, so its memory would stay charged until the process ends.)
void render(float t) {
    vectorN v;
    for (int i = 0; i < 1000000000; ++i)
        v.push_back(1);
}
