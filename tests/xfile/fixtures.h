#pragma once
// X files written the way common exporters write them: the utility library's own text writer
// (template declarations first, ";," separators, materials inside the list) and a modelling
// exporter's style (named frames, quads, references to materials declared at top level).

#include <string>
#include <vector>

namespace xfixtures {

// Two meshes in two frames, the second moved by its frame; six quads and twelve triangles.
inline const char* const kCubeAndWedge = R"(xof 0303txt 0032
template Vector {
 <3d82ab5e-62da-11cf-ab39-0020af71e433>
 FLOAT x;
 FLOAT y;
 FLOAT z;
}

template MeshFace {
 <3d82ab5f-62da-11cf-ab39-0020af71e433>
 DWORD nFaceVertexIndices;
 array DWORD faceVertexIndices[nFaceVertexIndices];
}

template Mesh {
 <3d82ab44-62da-11cf-ab39-0020af71e433>
 DWORD nVertices;
 array Vector vertices[nVertices];
 DWORD nFaces;
 array MeshFace faces[nFaces];
 [...]
}

template Header {
 <3d82ab43-62da-11cf-ab39-0020af71e433>
 WORD major;
 WORD minor;
 DWORD flags;
}

Header {
 1;
 0;
 1;
}

Material Red {
 1.000000;0.000000;0.000000;1.000000;;
 8.000000;
 1.000000;1.000000;1.000000;;
 0.000000;0.000000;0.000000;;
 TextureFilename {
  "red.png";
 }
}

Frame Scene_Root {
 FrameTransformMatrix {
  1.000000,0.000000,0.000000,0.000000,
  0.000000,1.000000,0.000000,0.000000,
  0.000000,0.000000,1.000000,0.000000,
  0.000000,0.000000,0.000000,1.000000;;
 }
 Frame Cube {
  FrameTransformMatrix {
   1.000000,0.000000,0.000000,0.000000,
   0.000000,1.000000,0.000000,0.000000,
   0.000000,0.000000,1.000000,0.000000,
   0.000000,0.000000,0.000000,1.000000;;
  }
  Mesh Cube_mesh {
   8;
   -1.000000;-1.000000;-1.000000;,
   -1.000000;1.000000;-1.000000;,
   1.000000;1.000000;-1.000000;,
   1.000000;-1.000000;-1.000000;,
   -1.000000;-1.000000;1.000000;,
   -1.000000;1.000000;1.000000;,
   1.000000;1.000000;1.000000;,
   1.000000;-1.000000;1.000000;;
   6;
   4;0,1,2,3;,
   4;7,6,5,4;,
   4;4,5,1,0;,
   4;3,2,6,7;,
   4;1,5,6,2;,
   4;4,0,3,7;;
   MeshNormals {
    6;
    0.000000;0.000000;-1.000000;,
    0.000000;0.000000;1.000000;,
    -1.000000;0.000000;0.000000;,
    1.000000;0.000000;0.000000;,
    0.000000;1.000000;0.000000;,
    0.000000;-1.000000;0.000000;;
    6;
    4;0,0,0,0;,
    4;1,1,1,1;,
    4;2,2,2,2;,
    4;3,3,3,3;,
    4;4,4,4,4;,
    4;5,5,5,5;;
   }
   MeshTextureCoords {
    8;
    0.000000;1.000000;,
    0.000000;0.000000;,
    1.000000;0.000000;,
    1.000000;1.000000;,
    1.000000;1.000000;,
    1.000000;0.000000;,
    0.000000;0.000000;,
    0.000000;1.000000;;
   }
   MeshMaterialList {
    2;
    6;
    0,
    1,
    0,
    1,
    0,
    1;;
    { Red }
    Material {
     0.000000;0.000000;1.000000;1.000000;;
     4.000000;
     0.000000;0.000000;0.000000;;
     0.000000;0.000000;0.000000;;
    }
   }
  }
 }
 Frame Wedge {
  FrameTransformMatrix {
   2.000000,0.000000,0.000000,0.000000,
   0.000000,1.000000,0.000000,0.000000,
   0.000000,0.000000,1.000000,0.000000,
   5.000000,0.000000,0.000000,1.000000;;
  }
  Mesh Wedge_mesh {
   4;
   0.000000;0.000000;0.000000;,
   0.000000;1.000000;0.000000;,
   1.000000;0.000000;0.000000;,
   0.000000;0.000000;1.000000;;
   4;
   3;0,1,2;,
   3;0,2,3;,
   3;0,3,1;,
   3;1,3,2;;
   MeshNormals {
    4;
    0.000000;0.000000;-1.000000;,
    0.000000;-1.000000;0.000000;,
    -1.000000;0.000000;0.000000;,
    0.577350;0.577350;0.577350;;
    4;
    3;0,0,0;,
    3;1,1,1;,
    3;2,2,2;,
    3;3,3,3;;
   }
   MeshMaterialList {
    1;
    1;
    0;;
    { Red }
   }
  }
 }
}
)";

// A skinned strip of two bones with one animation set, as character exporters write it.
inline const char* const kTwoBones = R"(xof 0303txt 0032
AnimTicksPerSecond {
 24;
}
Frame Root {
 FrameTransformMatrix {
  1.0,0.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,0.0,1.0;;
 }
 Frame Bone1 {
  FrameTransformMatrix {
   1.0,0.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,0.0,1.0;;
  }
  Frame Bone2 {
   FrameTransformMatrix {
    1.0,0.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,0.0,1.0,0.0,0.0,1.0,0.0,1.0;;
   }
  }
 }
 Mesh Strip {
  4;
  0.0;0.0;0.0;,
  0.0;1.0;0.0;,
  0.0;2.0;0.0;,
  1.0;2.0;0.0;;
  2;
  3;0,1,3;,
  3;1,2,3;;
  XSkinMeshHeader {
   2;
   4;
   2;
  }
  SkinWeights {
   "Bone1";
   3;
   0,
   1,
   3;
   1.000000,
   0.500000,
   0.500000;
   1.0,0.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,0.0,1.0;;
  }
  SkinWeights {
   "Bone2";
   3;
   1,
   2,
   3;
   0.500000,
   1.000000,
   0.500000;
   1.0,0.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,0.0,1.0,0.0,0.0,-1.0,0.0,1.0;;
  }
 }
}
AnimationSet Bend {
 Animation {
  { Bone2 }
  AnimationKey {
   0;
   2;
   0;4;1.000000,0.000000,0.000000,0.000000;;,
   48;4;-0.707107,0.000000,0.000000,0.707107;;;
  }
  AnimationKey {
   2;
   2;
   0;3;0.000000,1.000000,0.000000;;,
   48;3;0.000000,1.000000,0.000000;;;
  }
  AnimationOptions {
   0;
   1;
  }
 }
}
)";

} // namespace xfixtures
