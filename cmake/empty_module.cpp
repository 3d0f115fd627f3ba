// Empty translation unit: a driver module is made of its static library.
