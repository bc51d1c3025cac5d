// The program built without its window: it runs a named setting unattended and reports on stderr.
#include "app/Start.h"

int main(int argc, char* argv[]) {
    const auto start = pellow::readStart(argc, argv);
    if (!start) return 1;
    return pellow::startWithoutWindow(
        *start,
        "ウィンドウを開けません: このプログラムはウィンドウなしでビルドされています。"
        "設定名を指定すると、ウィンドウなしでその設定を実行します");
}
