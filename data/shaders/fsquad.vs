// Full-screen quad for the feedback, copy and text passes.
#version 120

void main()
{
    gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;
}
