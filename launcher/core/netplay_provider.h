/* The lobby provider table: everything networked in netplay (lobby server
 * client, LAN discovery, transport, sign-in, seats, chat, automatch, mod
 * transfer) sits behind these 124 slots. The launcher defines and calls the
 * table; an implementation is handed in through the launcher descriptor.
 * Every slot may be null: callers test netplay_enabled, the table and the
 * slot, in that order. Out-records are zeroed by the caller first. */
#ifndef TALVEX_LAUNCHER_CORE_NETPLAY_PROVIDER_H
#define TALVEX_LAUNCHER_CORE_NETPLAY_PROVIDER_H

#include <stddef.h>
#include <stdint.h>

#include "launcher/core/launcher.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Which lobbies the browser lists. */
typedef enum NetplayMode { NETPLAY_MODE_NONE = 0, NETPLAY_MODE_LAN = 1, NETPLAY_MODE_ONLINE = 2 } NetplayMode;

/* Slot 92 returns these values as a plain int, so the numbers are part of the contract with a
   provider and must not be renumbered. */
typedef enum SigninState {
    SIGNIN_NONE = 0,
    SIGNIN_WAITING = 1, /* waiting for the browser */
    SIGNIN_DONE = 2,
    SIGNIN_ERROR = 3
} SigninState;

/* Passed as an int by slot 106. Only AUTOMATCH_OFFERED calls for an answer from this player, which
   slot 110 carries. */
typedef enum AutomatchState {
    AUTOMATCH_IDLE = 0,
    AUTOMATCH_QUEUED = 1,
    AUTOMATCH_OFFERED = 2, /* a match offer awaits our answer */
    AUTOMATCH_WAITING = 3  /* waiting for the other player */
} AutomatchState;

/* Texts are zero-terminated UTF-8 in fixed arrays; integers are 32-bit. */
typedef struct LobbyInfo {
    /* The array holds 39 bytes and the terminator. "lan:" with a 15-character IPv4 address, a
       colon and a 5-digit port takes 25, so it fits; with such a port, a host name has room for 29
       characters. */
    char id[40]; /* "lan:host:port" marks a LAN / Direct IP room */
    char name[160];
    int32_t players;
    int32_t max_players;
    int32_t locked;
    /* The caller zeroes the record first and 0 is a valid measurement, so a provider that has no
       figure must write a negative value; leaving the field alone reads as 0 ms. */
    int32_t latency_ms; /* negative: not measured */
    int32_t lobby_type; /* 1 PSX-Link */
    /* Room for three bytes of text and the terminator. The size of 4 also keeps the integers that
       follow aligned without padding. */
    char country[4];
    int32_t spectators_allowed;
    int32_t spectator_limit;
    int32_t spectators;
    int32_t latency_estimated;
} LobbyInfo;

/* One occupant of a lobby as slot 19 fills it. The index given to that slot is a position in the
   member list, while the seat field is the number that slots such as 20 and 29 work with, so the
   two must not be mixed up. */
typedef struct LobbyMember {
    int32_t seat;
    char name[64];
    char account_id[40];
    int32_t game_selected;
    int32_t host;
    /* As with the lobby latency, a zeroed record reads as a measured 0 ms, so an unknown round
       trip has to be written as a negative value. */
    int32_t rtt_ms; /* negative: not measured */
    int32_t is_local;
    int32_t bios_reported;
    int32_t has_retail_bios;
    int32_t uses_openbios;
    int32_t spectator;
    int32_t can_bring_memcard;
    int32_t has_memcard;
    int32_t offers_memcard;
    char country[4];
    int32_t mods_known;
    int32_t missing_mods;
    int32_t missing_files;
    /* The whole list shares 255 bytes. Two ids of 95 bytes, the longest a package_id array holds,
       take 191 with their separator; a third of that length would need 287 and cannot fit. */
    char mod_ids[256]; /* ';'-separated */
} LobbyMember;

/* Slot 28 fills one of these per index. The table has no slot that counts interfaces, so the end
   of the list can show only through that slot's result. */
typedef struct NetInterface {
    char address[64];
    char display_name[64];
} NetInterface;

/* The id is what slot 104 takes to join the queue; the other three texts are separate from it, so
   a changed display text does not change which queue is joined. */
typedef struct AutomatchQueue {
    char id[48];
    char display_name[64];
    char description[128];
    char release_text[52];
} AutomatchQueue;

typedef struct MatchOffer {
    char opponent_name[64];
    char handle[64];
    char country[4];
    char queue_name[64];
    /* Negative means not measured. The provider must write that value itself, because the record
       arrives zeroed and 0 would pass for a real latency. */
    int32_t latency_ms; /* negative: not measured */
    int32_t seconds_left;
} MatchOffer;

typedef struct LobbyModEntry {
    /* The same 96 bytes as package_id in ModFeatureView, so an id that fits one record fits the
       other without being cut. */
    char package_id[96];
    char version[32];
    char name[64];
    int32_t installed;
    char status_text[96];
    int32_t built_in;
    int32_t extra;
    /* Several lines packed into one text: the line feeds count against the 191 usable bytes, as
       the commas do in needed_slots. */
    char host_runs[192];    /* lines separated by line feeds */
    char needed_slots[192]; /* ','-separated slot ids */
} LobbyModEntry;

typedef struct ChatLine {
    char author_name[64];
    char message_id[40];
    /* The author's account id has the same 40 bytes as account_id in LobbyMember and OnlinePlayer,
       so the three can be compared without one of them being cut shorter. */
    char author_account_id[40];
    /* 255 bytes of UTF-8, not 255 characters: text made of three-byte characters has room for 85. */
    char text[256];
    int32_t own;
    int32_t system;
    int32_t sequence;
} ChatLine;

typedef struct OnlinePlayer {
    char name[64];
    char account_id[40];
    char country[4];
    /* Shorter than the 160 bytes of LobbyInfo's name, so a long lobby name may be cut here and is
       no reliable key for finding the lobby in the list. */
    char lobby_name[64];
    int32_t in_lobby;
    int32_t hosting;
    int32_t is_local;
} OnlinePlayer;

/* Word 0 is the provider's context, passed first to every slot; words 1 to
 * 124 are the operations, numbered as in the comments. Results marked
 * "status" are 0 on success; "ok" results are nonzero on success. Text
 * results belong to the provider and are copied at once. */
typedef struct NetplayProvider {
    /* Word 0 of the table. Because it takes the first 8 bytes, the operation numbered n sits at
       byte n * 8, which the assertions below rely on. */
    void *context;
    /* The result is the provider's own text, so it has to be copied before it can change;
       netplay_model_init puts it straight into the model's lobby_url. */
    const char *(*get_lobby_url)(void *ctx);                                            /* 1 */
    void (*set_lobby_url)(void *ctx, const char *url);                                  /* 2 */
    void (*connect_server)(void *ctx);                                                  /* 3 */
    int (*is_connected)(void *ctx);                                                     /* 4 */
    void (*poll)(void *ctx);                                                            /* 5 */
    void (*set_player_name)(void *ctx, const char *name);                               /* 6 */
    /* Asked at model build only when the stored settings have no player name. */
    const char *(*get_default_player_name)(void *ctx);                                  /* 7 */
    void (*refresh_lobbies)(void *ctx);                                                 /* 8 */
    int (*lobby_count)(void *ctx);                                                      /* 9 */
    int (*get_lobby)(void *ctx, int index, LobbyInfo *out);                             /* 10 ok */
    int (*get_local_address)(void *ctx, char *buffer, int size);                        /* 11 ok */
    int (*get_public_ip)(void *ctx, char *buffer, int size);                            /* 12 ok */
    /* Status result: 0 means the lobby was created. That is the reverse of the "ok" slots such as
       10 and 11, so the two kinds of result need opposite tests. */
    int (*create_lobby)(void *ctx, const char *name, const char *address, const char *password,
                        const LauncherSettings *settings, int lan_only, int max_players); /* 13 status */
    int (*join_lobby)(void *ctx, const char *lobby_id, const char *password, const char *bind_address); /* 14 */
    void (*leave_lobby)(void *ctx);                                                     /* 15 */
    /* netplay_model_start uses this to tell a start inside a room from a start in the browser;
       only when it is nonzero are the room's rollback and input delay read from the provider. */
    int (*in_lobby)(void *ctx);                                                         /* 16 */
    int (*is_host)(void *ctx);                                                          /* 17 */
    int (*member_count)(void *ctx);                                                     /* 18 */
    int (*get_member)(void *ctx, int index, LobbyMember *out);                          /* 19 ok */
    int (*move_member)(void *ctx, int from_seat, int to_seat);                          /* 20 status */
    /* Reserved words hold their place so that later slots keep their numbers. This one declaration
       covers two words, and removing either would shift every operation from set_mods_ready on by
       8 bytes. */
    void *reserved_21, *reserved_22;                                                    /* 21, 22 */
    void (*set_mods_ready)(void *ctx, int ready);                                       /* 23 */
    int (*start_match)(void *ctx, const LauncherSettings *settings);                    /* 24 status */
    int (*launch_ready)(void *ctx);                                                     /* 25 */
    void (*finish_launch)(void *ctx);                                                   /* 26 */
    int (*get_launch)(void *ctx, NetplayLaunch *out);                                   /* 27 ok */
    int (*get_local_interface)(void *ctx, int index, NetInterface *out);                /* 28 ok */
    void (*kick_member)(void *ctx, int seat);                                           /* 29 */
    const char *(*last_error_code)(void *ctx);                                          /* 30 */
    void (*clear_last_error)(void *ctx);                                                /* 31 */
    /* At model start a result below 2 is taken as no usable delay, and the launcher shows 6
       instead. */
    int (*get_input_delay)(void *ctx);                                                  /* 32 */
    void (*set_input_delay)(void *ctx, int frames);                                     /* 33 */
    int (*get_room_flag_a)(void *ctx);                                                  /* 34 */
    void *reserved_35;                                                                  /* 35 */
    int (*max_players)(void *ctx);                                                      /* 36 */
    int (*get_room_flag_b)(void *ctx);                                                  /* 37 */
    void *reserved_38;                                                                  /* 38 */
    /* Any nonzero value means on; the model stores it as 0 or 1. */
    int (*get_rollback)(void *ctx);                                                     /* 39 */
    void (*set_rollback)(void *ctx, int on);                                            /* 40 */
    int (*get_input_prediction)(void *ctx);                                             /* 41 */
    void (*set_input_prediction)(void *ctx, int frames);                                /* 42 */
    int (*get_multitap_analog)(void *ctx);                                              /* 43 */
    void (*set_multitap_analog)(void *ctx, int on);                                     /* 44 */
    int (*is_connecting)(void *ctx);                                                    /* 45 */
    /* Four words in one declaration: slot 45 ends at byte 368 and slot 50 starts at byte 400,
       which leaves exactly 32 bytes. */
    void *reserved_46, *reserved_47, *reserved_48, *reserved_49;                        /* 46-49 */
    void (*cancel_mod_downloads)(void *ctx);                                            /* 50 */
    int (*mod_download_progress)(void *ctx);                                            /* 51 */
    int (*mod_transfer_error)(void *ctx, char *buffer, int size);                       /* 52 */
    int (*lobby_types_supported)(void *ctx);                                            /* 53 */
    int (*get_lobby_type)(void *ctx);                                                   /* 54 */
    void (*set_lobby_type)(void *ctx, int type);                                        /* 55 */
    void (*lobby_mods_changed)(void *ctx);                                              /* 56 */
    int (*mod_plan_count)(void *ctx);                                                   /* 57 */
    int (*get_mod_plan)(void *ctx, int index, LobbyModEntry *out);                      /* 58 ok */
    int (*missing_mod_count)(void *ctx);                                                /* 59 */
    int (*download_all_mods)(void *ctx);                                                /* 60 status */
    int (*mod_download_supported)(void *ctx);                                           /* 61 */
    int (*download_mod)(void *ctx, int plan_index);                                     /* 62 status */
    int (*mod_download_state)(void *ctx, int plan_index);                               /* 63 */
    int (*take_seat)(void *ctx, int seat);                                              /* 64 status */
    int (*request_seat_swap)(void *ctx, int seat);                                      /* 65 status */
    /* Two outputs: the name goes into the caller's buffer, limited by name_size, and the seat
       through the pointer. */
    int (*get_swap_request)(void *ctx, char *name, int name_size, int *seat);           /* 66 */
    void (*answer_swap_request)(void *ctx, int accept);                                 /* 67 */
    int (*swap_result)(void *ctx);                                                      /* 68 */
    void (*clear_swap_result)(void *ctx);                                               /* 69 */
    int (*get_spectators_allowed)(void *ctx);                                           /* 70 */
    void (*set_spectators_allowed)(void *ctx, int allowed);                             /* 71 */
    int (*has_spectator_seats)(void *ctx);                                              /* 72 */
    int (*spectator_seat_count)(void *ctx);                                             /* 73 */
    void *reserved_74, *reserved_75;                                                    /* 74, 75 */
    int (*first_spectator_seat)(void *ctx, int zero);                                   /* 76 */
    void (*set_memcard_offer)(void *ctx, int has_card, int bring);                      /* 77 */
    int (*get_memcard_policy)(void *ctx);                                               /* 78 */
    void (*set_memcard_policy)(void *ctx, int allowed);                                 /* 79 */
    /* Slots 80 to 82 have the same signatures as slots 86 to 88. That is what lets one ChatChannel
       stand for either chat. */
    int (*lobby_chat_send)(void *ctx, const char *text);                                /* 80 status */
    int (*lobby_chat_count)(void *ctx);                                                 /* 81 */
    int (*lobby_chat_get)(void *ctx, int index, ChatLine *out);                         /* 82 ok */
    int (*host_may_spectate)(void *ctx);                                                /* 83 */
    int (*online_player_count)(void *ctx);                                              /* 84 */
    int (*get_online_player)(void *ctx, int index, OnlinePlayer *out);                  /* 85 ok */
    int (*server_chat_send)(void *ctx, const char *text);                               /* 86 status */
    int (*server_chat_count)(void *ctx);                                                /* 87 */
    int (*server_chat_get)(void *ctx, int index, ChatLine *out);                        /* 88 ok */
    /* Nonzero is a refusal here, so testing it like an "ok" slot would accept exactly the names
       the provider rejects. Slot 97 follows the same sense. */
    int (*check_name)(void *ctx, const char *name);                                     /* 89 nonzero: rejected */
    int (*signin_available)(void *ctx);                                                 /* 90 */
    int (*begin_signin)(void *ctx);                                                     /* 91 nonzero: failed */
    /* Returned as int rather than as the enum, which keeps the signature the same for C and C++
       providers. */
    int (*signin_state)(void *ctx);                                                     /* 92 SigninState */
    const char *(*account_name)(void *ctx);                                             /* 93 */
    const char *(*account_handle)(void *ctx);                                           /* 94 */
    const char *(*signin_error)(void *ctx);                                             /* 95 */
    void (*sign_out)(void *ctx);                                                        /* 96 */
    int (*set_account_name)(void *ctx, const char *name);                               /* 97 nonzero: rejected */
    /* message_ids is an array of count separate strings, unlike slot 99, which takes its ids in a
       single text. */
    int (*report_message)(void *ctx, const char *const *message_ids, int count, const char *reason,
                          const char *note);                                            /* 98 status */
    void (*set_blocked_ids)(void *ctx, const char *ids);                                /* 99 */
    void (*set_list_mode)(void *ctx, int mode);                                         /* 100 NetplayMode */
    int (*automatch_offered)(void *ctx);                                                /* 101 */
    int (*queue_count)(void *ctx);                                                      /* 102 */
    int (*get_queue)(void *ctx, int index, AutomatchQueue *out);                        /* 103 ok */
    int (*join_queue)(void *ctx, const char *queue_id);                                 /* 104 nonzero: failed */
    void (*leave_queue)(void *ctx);                                                     /* 105 */
    int (*automatch_state)(void *ctx);                                                  /* 106 AutomatchState */
    int (*queue_seconds)(void *ctx);                                                    /* 107 */
    int (*queue_waiting)(void *ctx);                                                    /* 108 */
    int (*get_match_offer)(void *ctx, MatchOffer *out);                                 /* 109 ok */
    void (*answer_match)(void *ctx, int accept);                                        /* 110 */
    const char *(*automatch_error)(void *ctx);                                          /* 111 */
    int (*connection_type_count)(void *ctx);                                            /* 112 */
    /* Returns the text for a list position and writes that entry's id through the pointer. Slots
       114 and 115 work with the id, not with the position. */
    const char *(*get_connection_type)(void *ctx, int index, int *id);                  /* 113 */
    int (*get_connection_type_id)(void *ctx);                                           /* 114 */
    void (*set_connection_type)(void *ctx, int id);                                     /* 115 */
    int (*default_max_players)(void *ctx, int lan);                                     /* 116 */
    /* The result is a rollback setting rather than a status: netplay_model_init takes 0 as off, a
       positive value as on, and a negative one as no change. */
    int (*set_max_players)(void *ctx, int players);                                     /* 117 rollback flag */
    int (*accept_launch_record)(void *ctx, const char *record, char *error, int error_size); /* 118 status */
    void *reserved_119;                                                                 /* 119 */
    void (*browse_option_a)(void *ctx, int value);                                      /* 120 */
    int (*match_relay_text)(void *ctx, char *buffer, int size);                         /* 121 ok */
    void (*set_local_ready)(void *ctx, int ready);                                      /* 122 */
    int (*host_reachable)(void *ctx);                                                   /* 123 */
    void (*browse_option_b)(void *ctx, int value);                                      /* 124 */
} NetplayProvider;

/* The chat panel's view of one chat: the lobby chat (slots 80-82) or the
 * server chat (slots 86-88). */
typedef struct ChatChannel {
    /* Passed first to each of the three functions. A channel made from the provider's slots
       therefore has to carry the provider's own context. */
    void *context;
    int (*send)(void *ctx, const char *text);
    int (*count)(void *ctx);
    int (*get)(void *ctx, int index, ChatLine *out);
} ChatChannel;

#ifdef __cplusplus
/* C++ and C spell the keyword differently, and the header is meant to compile as both, so the
   layout is checked on either side of the table. */
#define NETPLAY_STATIC_ASSERT static_assert
#else
#define NETPLAY_STATIC_ASSERT _Static_assert
#endif

/* The table's layout is the contract with providers built apart from the
 * launcher: fix the slot words and the record sizes. */
NETPLAY_STATIC_ASSERT(sizeof(void *) == 8, "the table is laid out in 64-bit words");
/* Offsets count the context as word 0, so slot 1 starts at byte 8 and slot 20 at byte 160. */
NETPLAY_STATIC_ASSERT(offsetof(NetplayProvider, get_lobby_url) == 1 * 8, "slot 1");
NETPLAY_STATIC_ASSERT(offsetof(NetplayProvider, move_member) == 20 * 8, "slot 20");
/* Checks that the two reserved words after slot 20 are still there: without them this slot would
   land at byte 168 instead of 184. */
NETPLAY_STATIC_ASSERT(offsetof(NetplayProvider, set_mods_ready) == 23 * 8, "slot 23");
NETPLAY_STATIC_ASSERT(offsetof(NetplayProvider, get_launch) == 27 * 8, "slot 27");
NETPLAY_STATIC_ASSERT(offsetof(NetplayProvider, max_players) == 36 * 8, "slot 36");
NETPLAY_STATIC_ASSERT(offsetof(NetplayProvider, get_rollback) == 39 * 8, "slot 39");
NETPLAY_STATIC_ASSERT(offsetof(NetplayProvider, is_connecting) == 45 * 8, "slot 45");
NETPLAY_STATIC_ASSERT(offsetof(NetplayProvider, cancel_mod_downloads) == 50 * 8, "slot 50");
NETPLAY_STATIC_ASSERT(offsetof(NetplayProvider, first_spectator_seat) == 76 * 8, "slot 76");
NETPLAY_STATIC_ASSERT(offsetof(NetplayProvider, lobby_chat_send) == 80 * 8, "slot 80");
NETPLAY_STATIC_ASSERT(offsetof(NetplayProvider, server_chat_get) == 88 * 8, "slot 88");
NETPLAY_STATIC_ASSERT(offsetof(NetplayProvider, signin_state) == 92 * 8, "slot 92");
NETPLAY_STATIC_ASSERT(offsetof(NetplayProvider, set_list_mode) == 100 * 8, "slot 100");
NETPLAY_STATIC_ASSERT(offsetof(NetplayProvider, automatch_error) == 111 * 8, "slot 111");
NETPLAY_STATIC_ASSERT(offsetof(NetplayProvider, accept_launch_record) == 118 * 8, "slot 118");
NETPLAY_STATIC_ASSERT(offsetof(NetplayProvider, browse_option_a) == 120 * 8, "slot 120");
NETPLAY_STATIC_ASSERT(offsetof(NetplayProvider, browse_option_b) == 124 * 8, "slot 124");
/* The offset checks pin chosen slots; the total of 1000 bytes also catches a word added after slot
   124. A new operation can take over a reserved word without moving anything. */
NETPLAY_STATIC_ASSERT(sizeof(NetplayProvider) == 125 * 8, "context and 124 slots");
/* A provider writes this record into the caller's memory through slot 27, so both sides must agree
   on its size or the write could run past the end. */
NETPLAY_STATIC_ASSERT(sizeof(NetplayLaunch) == 248, "NetplayLaunch");
NETPLAY_STATIC_ASSERT(offsetof(NetplayLaunch, session_number) == 140, "session number after 132 provider bytes");
/* 40 + 160 bytes of text, five integers, 4 bytes of country and four more integers: 200 + 20 + 4 +
   16 = 240. Text arrays in multiples of 4 leave no padding. */
NETPLAY_STATIC_ASSERT(sizeof(LobbyInfo) == 240, "LobbyInfo");
/* Seat and two texts make 108, eleven integers bring it to 152, the country to 156, three integers
   to 168 and the 256 bytes of mod ids to 424. */
NETPLAY_STATIC_ASSERT(sizeof(LobbyMember) == 424, "LobbyMember");
NETPLAY_STATIC_ASSERT(sizeof(NetInterface) == 128, "NetInterface");
NETPLAY_STATIC_ASSERT(sizeof(AutomatchQueue) == 292, "AutomatchQueue");
NETPLAY_STATIC_ASSERT(sizeof(MatchOffer) == 204, "MatchOffer");
/* 192 bytes of id, version and name, 4 for installed, 96 of status, 8 for two flags and twice 192
   of lists: 684. Enlarging any array changes this sum and breaks providers built with the old
   record. */
NETPLAY_STATIC_ASSERT(sizeof(LobbyModEntry) == 684, "LobbyModEntry");
NETPLAY_STATIC_ASSERT(sizeof(ChatLine) == 412, "ChatLine");
NETPLAY_STATIC_ASSERT(sizeof(OnlinePlayer) == 184, "OnlinePlayer");

#ifdef __cplusplus
}
#endif

#endif
