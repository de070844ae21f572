/* Exits with 42: tells whether programs of this architecture run here. */
int main(void) { return 42; }
