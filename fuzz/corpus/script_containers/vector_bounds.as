vectorN a(16); a.set(2147483647, 1); a.set3(715827883, 1, 1, 1); a.copyN(0, 2147483640, 10);
v.set(v.size(), 1); v.set(-1, 1); v.copyN(0, 1, v.size()); v.set4(536870912, 1, 1, 1, 1);
vector3 p; v.getVector3(715827883, p); logPrint('' + v.get(-2147483648) + p.x);
