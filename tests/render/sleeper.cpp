// A child program for the misbehaving module to leave behind: it sleeps until it is ended.
#include <windows.h>

int main() {
  Sleep(INFINITE);
  return 0;
}
