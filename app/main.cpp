// The program entry. The window arrives with the window-class layer.
int main() { return 0; }
