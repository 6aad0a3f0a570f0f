#include "host/application_main.h"

int main(int argc, char **argv)
{
    return lagwarden::applicationMain(argc, argv);
}
