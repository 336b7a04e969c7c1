#include <cstdio>

int main() {
  std::fprintf(stderr, "quelvora\n");
  return 0;
}
