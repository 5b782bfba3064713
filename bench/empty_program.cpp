// An empty C++ program, linked the ordinary way: the yardstick of start-up.
int main() { return 0; }
