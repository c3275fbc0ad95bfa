// Placeholder until the round is written.
int main()
{
    return 0;
}
