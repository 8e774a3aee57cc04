vectorN k = v; k.set(0, 2); vectorN c(4); c = v; c.push_back(1); k.copyN(1, 0, 63);
