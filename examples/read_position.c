/* Reads the board's current position from /tmp/pos_actu, as serial_web
   publishes it, and refuses whatever else may stand there: /tmp is
   everybody's, and until serial_web has published there, anybody may have
   put a file, a folder or a link at that name.

   Build: cc -std=c99 -pedantic -Wall -Wextra -o read_position read_position.c
   Prints "latitude 48.117300, longitude 11.516667" and ends with status 0,
   or prints "no current fix" and ends with status 1. */
#define _POSIX_C_SOURCE 200809L /* open's O_NOFOLLOW, read */
/* On a 32-bit board, fstat of a file whose inode number or size needs
   more than 32 bits fails without it (EOVERFLOW). */
#define _FILE_OFFSET_BITS 64

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

/* The board's current position: 0, or -1 when /tmp/pos_actu is not
   serial_web's file or is older than max_age seconds. */
int read_position(double *lat, double *lon, time_t max_age)
{
    char text[64];
    struct stat st;
    ssize_t n = -1;
    /* A link is refused, not followed; a FIFO does not hold the open. */
    int fd = open("/tmp/pos_actu", O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return -1;
    /* serial_web's file is a regular file of root's with one name, which
       in the sticky /tmp no other user can replace or link to. The age
       belongs to the file opened, even if a new one replaces it now. */
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0 &&
        st.st_nlink == 1 && time(NULL) - st.st_mtime <= max_age)
        n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0)
        return -1;
    text[n] = '\0';
    return sscanf(text, "%lf %lf", lat, lon) == 2 ? 0 : -1;
}

int main(void)
{
    double lat, lon;
    /* The file is rewritten several times a second while the fix lasts. */
    if (read_position(&lat, &lon, 3) != 0) {
        puts("no current fix");
        return 1;
    }
    printf("latitude %f, longitude %f\n", lat, lon);
    return 0;
}
