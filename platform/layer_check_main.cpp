// The program each layer's library is linked into whole, with only the
// layers below it: the link fails when the layer calls one above it.
int main() {
  return 0;
}
