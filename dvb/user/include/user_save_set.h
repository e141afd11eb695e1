/* The user database's files saved as one set: "dvb_user", "dvb_offchannel" and the users'
 * "dvb_channel_<n>" and "dvb_order_<n>" must agree (the off-channel record of a user only
 * applies to the channel list it was written with), so one save replaces them together; the
 * application search manager's "dvb_application" and "dvb_searchsegment" are saved in the
 * same set.
 *
 * Between begin and commit the calling thread's writes of those files (compress_file_*) are
 * staged beside them in their own areas (the name followed by ".set"). Commit writes the commit
 * record "dvb_userset" naming the staged files, renames them over the old ones and removes the
 * record; a staged write that failed makes commit drop every staged file and keep the old set.
 * A kill before the record leaves the old set, after it the recovery at the next start finishes
 * the renames: either way the set on the disk is one save's whole. */
#ifndef USER_SAVE_SET_H
#define USER_SAVE_SET_H

#ifdef __cplusplus
extern "C" {
#endif

/* Begins a set when the calling thread has none: 1 when it did (the caller commits), else 0. */
int UserSaveSet_begin(void);
/* Replaces the staged files together: 1, or 0 when nothing was staged or a step failed (the old
 * files then stay, and nothing staged is left). */
int UserSaveSet_commit(void);
/* Drops what the calling thread's set staged and ends the set: the old files stay. */
void UserSaveSet_cancel(void);
/* Start-up, before "dvb_user" is read: a commit record present means a save had committed, and
 * its renames are finished; without one (or with a damaged one) the staged files of a cut save
 * are removed. maxUsers bounds the per-user names looked for. */
void UserSaveSet_recover(int maxUsers);
/* Tests: `hook(n)` is called before the n-th file event of a commit or a recovery (0 first). */
void UserSaveSet_setEventHook(void (*hook)(int event));

#ifdef __cplusplus
}
#endif

#endif
