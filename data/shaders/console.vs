// Console overlay: the full-screen quad; fragments place themselves by window position.
#version 120

void main()
{
    gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;
}
