// Eye scene, the two full-picture passes. The feedback pass draws the quad turned by
// 45 degrees about the view axis, the composite draws it square: the turn tells the
// fragment stage which job it has.
#version 120

varying float feedback;   // 1 in the feedback pass

void main()
{
    feedback = abs(gl_ModelViewMatrix[0][1]) > 0.3 ? 1.0 : 0.0;
    gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;
}
