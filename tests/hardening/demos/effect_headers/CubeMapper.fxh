#error the top folder's header was taken
