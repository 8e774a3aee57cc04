vectorN big(16777216); vectorN copy = big; vectorN more(big); more = copy; copy.push_back(1);
