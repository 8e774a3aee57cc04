// Each push is small; together they pass the script memory budget.
void render(float t) {
    vectorN v;
    for (int i = 0; i < 1000000000; ++i)
        v.push_back(1);
}
