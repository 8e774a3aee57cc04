// Each push is small; together they pass the script memory budget.
void render(float t) {
    vectorN v;
    for (;;)
        v.push_back(1);
}
