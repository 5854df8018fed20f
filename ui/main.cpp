// The program's entry (to be written).
int
main()
{
    return 0;
}
