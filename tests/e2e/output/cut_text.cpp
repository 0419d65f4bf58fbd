// A program whose lines are not all UTF-8: one cut inside its last
// character, one with bytes that start no character, and a whole one.
#include <cstdio>

int main(void) {
    fputs("\xe3\x82\xab\xe3\x83\xa1\xe3\x83\n", stdout); // "カメ" and two bytes of "ラ"
    fputs("\xff raw \xc0\xaf\n", stdout);
    fputs("\xe6\x95\xb0\xe5\xad\x97 7\n", stdout); // "数字 7"
    return 0;
}
