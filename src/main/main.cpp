#include "main/shell/run.h"

int main() {
  okd::app::run_app();
  return 0;
}
