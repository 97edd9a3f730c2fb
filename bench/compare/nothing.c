/* The reference for start-up cost: a statically linked process that does nothing. */
int main(void) { return 0; }
